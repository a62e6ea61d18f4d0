0000000000014160 <tarnel::CallbackReader::get_past_text(json_parser*) [clone .isra.0]>:
   14160:	push   %r15
   14162:	mov    %rdx,%r15
   14165:	push   %r14
   14167:	push   %r13
   14169:	push   %r12
   1416b:	push   %rbp
   1416c:	mov    %rdi,%rbp
   1416f:	push   %rbx
   14170:	mov    %rsi,%rbx
   14173:	sub    $0x18,%rsp
   14177:	mov    0x28(%rdx),%r13
   1417b:	mov    0x30(%rdx),%r14
   1417f:	add    %r13,%r14
   14182:	add    0x38(%rdx),%r13
   14186:	mov    %r13,(%rsp)
   1418a:	lea    0x7e4f(%rip),%r13        # 1bfe0 <tarnel::scan::string_byte_kinds>
   14191:	mov    %rbp,%rdi
   14194:	call   *%rbx
   14196:	movzbl %al,%esi
   14199:	movzbl %al,%edi
   1419c:	add    %r13,%rsi
   1419f:	cmpb   $0x0,(%rsi)
   141a2:	jne    141c0 <tarnel::CallbackReader::get_past_text(json_parser*) [clone .isra.0]+0x60>
   141a4:	addq   $0x1,0x58(%r15)
   141a9:	cmp    %r14,(%rsp)
   141ad:	je     143a0 <tarnel::CallbackReader::get_past_text(json_parser*) [clone .isra.0]+0x240>
   141b3:	mov    %al,(%r14)
   141b6:	add    $0x1,%r14
   141ba:	jmp    14191 <tarnel::CallbackReader::get_past_text(json_parser*) [clone .isra.0]+0x31>
   141bc:	nopl   0x0(%rax)
   141c0:	cmp    $0xffffffff,%eax
   141c3:	je     142b5 <tarnel::CallbackReader::get_past_text(json_parser*) [clone .isra.0]+0x155>
   141c9:	addq   $0x1,0x58(%r15)
   141ce:	movzbl (%rsi),%ecx
   141d1:	mov    %ecx,0x8(%rsp)
   141d5:	mov    %rcx,%r12
   141d8:	cmp    $0x1,%cl
   141db:	je     143a0 <tarnel::CallbackReader::get_past_text(json_parser*) [clone .isra.0]+0x240>
   141e1:	mov    (%rsp),%rsi
   141e5:	sub    %r14,%rsi
   141e8:	cmp    $0x3,%rsi
   141ec:	jle    143a0 <tarnel::CallbackReader::get_past_text(json_parser*) [clone .isra.0]+0x240>
   141f2:	mov    %al,(%r14)
   141f5:	mov    %rbp,%rdi
   141f8:	call   *%rbx
   141fa:	cmp    $0xffffffff,%eax
   141fd:	je     14204 <tarnel::CallbackReader::get_past_text(json_parser*) [clone .isra.0]+0xa4>
   141ff:	addq   $0x1,0x58(%r15)
   14204:	movzbl (%r14),%esi
   14208:	mov    %al,0x1(%r14)
   1420c:	movzbl %al,%eax
   1420f:	cmp    $0xf0,%sil
   14213:	je     14340 <tarnel::CallbackReader::get_past_text(json_parser*) [clone .isra.0]+0x1e0>
   14219:	ja     142f8 <tarnel::CallbackReader::get_past_text(json_parser*) [clone .isra.0]+0x198>
   1421f:	cmp    $0xe0,%sil
   14223:	je     14358 <tarnel::CallbackReader::get_past_text(json_parser*) [clone .isra.0]+0x1f8>
   14229:	cmp    $0xed,%sil
   1422d:	jne    14330 <tarnel::CallbackReader::get_past_text(json_parser*) [clone .isra.0]+0x1d0>
   14233:	add    $0xffffff80,%eax
   14236:	cmp    $0x1f,%eax
   14239:	setbe  %sil
   1423d:	cmpl   $0x2,0x8(%rsp)
   14242:	jle    14313 <tarnel::CallbackReader::get_past_text(json_parser*) [clone .isra.0]+0x1b3>
   14248:	mov    %sil,0xf(%rsp)
   1424d:	mov    %rbp,%rdi
   14250:	call   *%rbx
   14252:	movzbl 0xf(%rsp),%esi
   14257:	cmp    $0xffffffff,%eax
   1425a:	je     142d0 <tarnel::CallbackReader::get_past_text(json_parser*) [clone .isra.0]+0x170>
   1425c:	addq   $0x1,0x58(%r15)
   14261:	mov    %al,0x2(%r14)
   14265:	test   %sil,%sil
   14268:	je     142d5 <tarnel::CallbackReader::get_past_text(json_parser*) [clone .isra.0]+0x175>
   1426a:	movzbl %al,%eax
   1426d:	cmpl   $0x3,0x8(%rsp)
   14272:	lea    -0x80(%rax),%esi
   14275:	je     14388 <tarnel::CallbackReader::get_past_text(json_parser*) [clone .isra.0]+0x228>
   1427b:	mov    %esi,0x8(%rsp)
   1427f:	mov    %rbp,%rdi
   14282:	call   *%rbx
   14284:	mov    0x8(%rsp),%esi
   14288:	cmp    $0xffffffff,%eax
   1428b:	je     142ea <tarnel::CallbackReader::get_past_text(json_parser*) [clone .isra.0]+0x18a>
   1428d:	addq   $0x1,0x58(%r15)
   14292:	mov    %al,0x3(%r14)
   14296:	cmp    $0x3f,%esi
   14299:	ja     142b0 <tarnel::CallbackReader::get_past_text(json_parser*) [clone .isra.0]+0x150>
   1429b:	movzbl %al,%eax
   1429e:	add    $0xffffff80,%eax
   142a1:	cmp    $0x3f,%eax
   142a4:	jbe    14326 <tarnel::CallbackReader::get_past_text(json_parser*) [clone .isra.0]+0x1c6>
   142aa:	nopw   0x0(%rax,%rax,1)
   142b0:	mov    $0xfffffffe,%eax
   142b5:	mov    %r14,%rdx
   142b8:	sub    0x28(%r15),%rdx
   142bc:	mov    %rdx,0x30(%r15)
   142c0:	add    $0x18,%rsp
   142c4:	pop    %rbx
   142c5:	pop    %rbp
   142c6:	pop    %r12
   142c8:	pop    %r13
   142ca:	pop    %r14
   142cc:	pop    %r15
   142ce:	ret
   142cf:	nop
   142d0:	movb   $0xff,0x2(%r14)
   142d5:	cmpl   $0x3,0x8(%rsp)
   142da:	je     142b0 <tarnel::CallbackReader::get_past_text(json_parser*) [clone .isra.0]+0x150>
   142dc:	mov    %rbp,%rdi
   142df:	call   *%rbx
   142e1:	cmp    $0xffffffff,%eax
   142e4:	jne    14370 <tarnel::CallbackReader::get_past_text(json_parser*) [clone .isra.0]+0x210>
   142ea:	movb   $0xff,0x3(%r14)
   142ef:	jmp    142b0 <tarnel::CallbackReader::get_past_text(json_parser*) [clone .isra.0]+0x150>
   142f1:	nopl   0x0(%rax)
   142f8:	cmp    $0xf4,%sil
   142fc:	jne    14330 <tarnel::CallbackReader::get_past_text(json_parser*) [clone .isra.0]+0x1d0>
   142fe:	add    $0xffffff80,%eax
   14301:	cmp    $0xf,%eax
   14304:	setbe  %sil
   14308:	cmpl   $0x2,0x8(%rsp)
   1430d:	jg     14248 <tarnel::CallbackReader::get_past_text(json_parser*) [clone .isra.0]+0xe8>
   14313:	test   %sil,%sil
   14316:	je     142b0 <tarnel::CallbackReader::get_past_text(json_parser*) [clone .isra.0]+0x150>
   14318:	mov    0x8(%rsp),%eax
   1431c:	test   %eax,%eax
   1431e:	je     142b0 <tarnel::CallbackReader::get_past_text(json_parser*) [clone .isra.0]+0x150>
   14320:	mov    $0x2,%r12d
   14326:	add    %r12,%r14
   14329:	jmp    14191 <tarnel::CallbackReader::get_past_text(json_parser*) [clone .isra.0]+0x31>
   1432e:	xchg   %ax,%ax
   14330:	add    $0xffffff80,%eax
   14333:	cmp    $0x3f,%eax
   14336:	setbe  %sil
   1433a:	jmp    1423d <tarnel::CallbackReader::get_past_text(json_parser*) [clone .isra.0]+0xdd>
   1433f:	nop
   14340:	sub    $0x90,%eax
   14345:	cmp    $0x2f,%eax
   14348:	setbe  %sil
   1434c:	jmp    1423d <tarnel::CallbackReader::get_past_text(json_parser*) [clone .isra.0]+0xdd>
   14351:	nopl   0x0(%rax)
   14358:	sub    $0xa0,%eax
   1435d:	cmp    $0x1f,%eax
   14360:	setbe  %sil
   14364:	jmp    1423d <tarnel::CallbackReader::get_past_text(json_parser*) [clone .isra.0]+0xdd>
   14369:	nopl   0x0(%rax)
   14370:	addq   $0x1,0x58(%r15)
   14375:	mov    %al,0x3(%r14)
   14379:	mov    $0xfffffffe,%eax
   1437e:	jmp    142b5 <tarnel::CallbackReader::get_past_text(json_parser*) [clone .isra.0]+0x155>
   14383:	nopl   0x0(%rax,%rax,1)
   14388:	cmp    $0x3f,%esi
   1438b:	ja     142b0 <tarnel::CallbackReader::get_past_text(json_parser*) [clone .isra.0]+0x150>
   14391:	mov    $0x3,%r12d
   14397:	jmp    14326 <tarnel::CallbackReader::get_past_text(json_parser*) [clone .isra.0]+0x1c6>
   14399:	nopl   0x0(%rax)
   143a0:	mov    %edi,%eax
   143a2:	jmp    142b5 <tarnel::CallbackReader::get_past_text(json_parser*) [clone .isra.0]+0x155>
   143a7:	nopw   0x0(%rax,%rax,1)

