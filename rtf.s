0000000000003070 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_parse
    3070:	push   %r13
    3072:	lea    0x48(%rdi),%rax
    3076:	push   %r12
    3078:	movq   %rax,%xmm0
    307d:	push   %rbp
    307e:	push   %rbx
    307f:	mov    %rdi,%rbx
    3082:	sub    $0x48,%rsp
    3086:	mov    0x60(%rdi),%r12
    308a:	cmpq   $0xffffffffffffffff,0x10(%rdi)
    308f:	mov    %rsi,0x10(%rsp)
    3094:	movq   %r12,%xmm1
    3099:	punpcklqdq %xmm1,%xmm0
    309d:	movups %xmm0,0x18(%rsp)
    30a2:	movdqu 0x68(%rdi),%xmm0
    30a7:	movq   %xmm0,%rbp
    30ac:	movups %xmm0,0x28(%rsp)
    30b1:	jne    3124 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    30b3:	cmpq   $0x0,0x40(%rdi)
    30b8:	je     3194 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    30be:	testb  $0x2,0x24(%rdi)
    30c2:	jne    3248 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    30c8:	movabs $0xfffffffeffffd9ff,%rbp
    30d2:	movhlps %xmm0,%xmm2
    30d5:	movq   %xmm2,%rax
    30da:	nopw   0x0(%rax,%rax,1)
    30e0:	mov    %r12,%rdi
    30e3:	call   *%rax
    30e5:	cmp    $0xffffffff,%eax
    30e8:	je     3248 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    30ee:	movzbl %al,%eax
    30f1:	cmp    $0x20,%eax
    30f4:	jle    3210 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    30fa:	mov    %eax,%edx
    30fc:	lea    0x18add(%rip),%rsi        # 1bbe0 <tarnel::messages::expected_end_of_text>
    3103:	mov    %rbx,%rdi
    3106:	call   2640 <tarnel::record_instead_of(json_parser*, char const*, int)>
    310b:	mov    $0x1,%eax
    3110:	add    $0x48,%rsp
    3114:	pop    %rbx
    3115:	pop    %rbp
    3116:	pop    %r12
    3118:	pop    %r13
    311a:	ret
    311b:	nopl   0x0(%rax,%rax,1)
    3120:	addq   $0x1,(%rbx)
    3124:	mov    %r12,%rdi
    3127:	call   *%rbp
    3129:	mov    %eax,%esi
    312b:	movzbl %al,%eax
    312e:	cmp    $0x20,%sil
    3132:	je     31f0 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3138:	cmp    $0xffffffff,%esi
    313b:	je     3260 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3141:	addq   $0x1,0x58(%rbx)
    3146:	cmp    $0xa,%eax
    3149:	je     3120 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    314b:	and    $0xfb,%esi
    3151:	cmp    $0x9,%esi
    3154:	je     3124 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3156:	mov    0x10(%rbx),%r12
    315a:	mov    %r12,%rdx
    315d:	shl    $0x4,%rdx
    3161:	add    0x8(%rbx),%rdx
    3165:	cmpl   $0x5,(%rdx)
    3168:	je     3833 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    316e:	mov    0x8(%rdx),%rcx
    3172:	test   %rcx,%rcx
    3175:	jne    3341 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    317b:	cmp    $0x7d,%eax
    317e:	je     3821 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3184:	mov    %eax,%esi
    3186:	jmp    3281 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    318b:	nopl   0x0(%rax,%rax,1)
    3190:	addq   $0x1,(%rbx)
    3194:	mov    %r12,%rdi
    3197:	call   *%rbp
    3199:	movzbl %al,%edx
    319c:	cmp    $0x20,%al
    319e:	je     3200 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    31a0:	cmp    $0xffffffff,%eax
    31a3:	je     3430 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    31a9:	addq   $0x1,0x58(%rbx)
    31ae:	cmp    $0xa,%edx
    31b1:	je     3190 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    31b3:	and    $0xfb,%eax
    31b8:	cmp    $0x9,%eax
    31bb:	je     3194 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    31bd:	addq   $0x1,0x40(%rbx)
    31c2:	cmp    $0x7b,%edx
    31c5:	jg     33f8 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    31cb:	cmp    $0x5a,%edx
    31ce:	jle    3301 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    31d4:	lea    -0x5b(%rdx),%eax
    31d7:	cmp    $0x20,%eax
    31da:	ja     33f8 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    31e0:	lea    0x16ef9(%rip),%rcx        # 1a0e0 <tarnel::messages::read_error+0x20>
    31e7:	movslq (%rcx,%rax,4),%rax
    31eb:	add    %rcx,%rax
    31ee:	jmp    *%rax
    31f0:	addq   $0x1,0x58(%rbx)
    31f5:	jmp    3124 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    31fa:	nopw   0x0(%rax,%rax,1)
    3200:	addq   $0x1,0x58(%rbx)
    3205:	jmp    3194 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3207:	nopw   0x0(%rax,%rax,1)
    3210:	bt     %rax,%rbp
    3214:	jb     30fa <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    321a:	mov    0x20(%rsp),%rdi
    321f:	call   *0x28(%rsp)
    3223:	cmp    $0xffffffff,%eax
    3226:	je     3232 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3228:	mov    0x18(%rsp),%rax
    322d:	addq   $0x1,0x10(%rax)
    3232:	mov    0x30(%rsp),%rax
    3237:	mov    0x20(%rsp),%r12
    323c:	jmp    30e0 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3241:	nopl   0x0(%rax)
    3248:	add    $0x48,%rsp
    324c:	mov    $0x2,%eax
    3251:	pop    %rbx
    3252:	pop    %rbp
    3253:	pop    %r12
    3255:	pop    %r13
    3257:	ret
    3258:	nopl   0x0(%rax,%rax,1)
    3260:	mov    0x10(%rbx),%r12
    3264:	mov    %r12,%rdx
    3267:	shl    $0x4,%rdx
    326b:	add    0x8(%rbx),%rdx
    326f:	cmpl   $0x5,(%rdx)
    3272:	je     32bb <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3274:	mov    0x8(%rdx),%rcx
    3278:	test   %rcx,%rcx
    327b:	jne    3343 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3281:	lea    0x18978(%rip),%rbp        # 1bc00 <tarnel::messages::expected_name_or_end>
    3288:	addq   $0x1,0x40(%rbx)
    328d:	cmp    $0x7b,%esi
    3290:	jg     33f0 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3296:	cmp    $0x5a,%esi
    3299:	jle    33cc <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    329f:	lea    -0x5b(%rsi),%eax
    32a2:	cmp    $0x20,%eax
    32a5:	ja     33f0 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    32ab:	lea    0x16eb2(%rip),%rdx        # 1a164 <tarnel::messages::read_error+0xa4>
    32b2:	movslq (%rdx,%rax,4),%rax
    32b6:	add    %rdx,%rax
    32b9:	jmp    *%rax
    32bb:	cmpq   $0x0,0x8(%rdx)
    32c0:	jne    34ae <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    32c6:	movq   $0x1,0x8(%rdx)
    32ce:	addq   $0x1,0x40(%rbx)
    32d3:	cmp    $0x7b,%esi
    32d6:	jg     33f0 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    32dc:	cmp    $0x5a,%esi
    32df:	jle    37ea <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    32e5:	lea    -0x5b(%rsi),%eax
    32e8:	cmp    $0x20,%eax
    32eb:	ja     33f0 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    32f1:	lea    0x16ef0(%rip),%rdx        # 1a1e8 <tarnel::messages::read_error+0x128>
    32f8:	movslq (%rdx,%rax,4),%rax
    32fc:	add    %rdx,%rax
    32ff:	jmp    *%rax
    3301:	cmp    $0x2d,%edx
    3304:	je     3314 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3306:	jle    3326 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3308:	lea    -0x30(%rdx),%eax
    330b:	cmp    $0x9,%eax
    330e:	ja     33f8 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3314:	lea    0x10(%rsp),%rsi
    3319:	mov    %rbx,%rdi
    331c:	call   19590 <json_token tarnel::lex_number<tarnel::CallbackReader>(json_parser*, tarnel::CallbackRe
    3321:	jmp    3110 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3326:	cmp    $0x22,%edx
    3329:	jne    33f8 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    332f:	lea    0x10(%rsp),%rsi
    3334:	mov    %rbx,%rdi
    3337:	call   15bc0 <json_token tarnel::lex_string<tarnel::CallbackReader>(json_parser*, tarnel::CallbackRe
    333c:	jmp    3110 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3341:	mov    %eax,%esi
    3343:	test   $0x1,%cl
    3346:	je     3453 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    334c:	cmp    $0x3a,%esi
    334f:	jne    34c2 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3355:	add    $0x1,%rcx
    3359:	mov    0x20(%rsp),%r12
    335e:	mov    0x28(%rsp),%rbp
    3363:	mov    %rcx,0x8(%rdx)
    3367:	nopw   0x0(%rax,%rax,1)
    3370:	mov    %r12,%rdi
    3373:	call   *%rbp
    3375:	movzbl %al,%edx
    3378:	cmp    $0x20,%al
    337a:	je     37e0 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3380:	cmp    $0xffffffff,%eax
    3383:	je     3932 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3389:	addq   $0x1,0x58(%rbx)
    338e:	cmp    $0xa,%edx
    3391:	je     37d0 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3397:	and    $0xfb,%eax
    339c:	cmp    $0x9,%eax
    339f:	je     3370 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    33a1:	addq   $0x1,0x40(%rbx)
    33a6:	cmp    $0x7b,%edx
    33a9:	jg     33f8 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    33ab:	cmp    $0x5a,%edx
    33ae:	jle    385d <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    33b4:	lea    -0x5b(%rdx),%eax
    33b7:	cmp    $0x20,%eax
    33ba:	ja     33f8 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    33bc:	lea    0x16ea9(%rip),%rcx        # 1a26c <tarnel::messages::read_error+0x1ac>
    33c3:	movslq (%rcx,%rax,4),%rax
    33c7:	add    %rcx,%rax
    33ca:	jmp    *%rax
    33cc:	cmp    $0x22,%esi
    33cf:	je     38b0 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    33d5:	jle    340e <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    33d7:	cmp    $0x2d,%esi
    33da:	je     3478 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    33e0:	lea    -0x30(%rsi),%eax
    33e3:	cmp    $0x9,%eax
    33e6:	jbe    3478 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    33ec:	nopl   0x0(%rax)
    33f0:	mov    %esi,%edx
    33f2:	nopw   0x0(%rax,%rax,1)
    33f8:	lea    0x18891(%rip),%rsi        # 1bc90 <tarnel::messages::byte_in_value>
    33ff:	mov    %rbx,%rdi
    3402:	xor    %eax,%eax
    3404:	call   24b0 <tarnel::record_error(json_parser*, char const*, ...)>
    3409:	jmp    310b <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    340e:	cmp    $0xffffffff,%esi
    3411:	jne    33f0 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3413:	lea    0x18896(%rip),%rsi        # 1bcb0 <tarnel::messages::end_of_text>
    341a:	mov    %rbx,%rdi
    341d:	call   2620 <tarnel::record_message(json_parser*, char const*)>
    3422:	jmp    310b <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3427:	nopw   0x0(%rax,%rax,1)
    3430:	testb  $0x2,0x24(%rbx)
    3434:	jne    3248 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    343a:	addq   $0x1,0x40(%rbx)
    343f:	lea    0x1886a(%rip),%rsi        # 1bcb0 <tarnel::messages::end_of_text>
    3446:	mov    %rbx,%rdi
    3449:	call   2620 <tarnel::record_message(json_parser*, char const*)>
    344e:	jmp    310b <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3453:	cmp    $0x2c,%esi
    3456:	je     34d6 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3458:	cmp    $0x7d,%esi
    345b:	je     3821 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3461:	lea    0x187d8(%rip),%rsi        # 1bc40 <tarnel::messages::expected_comma_or_end>
    3468:	mov    %rbx,%rdi
    346b:	call   2620 <tarnel::record_message(json_parser*, char const*)>
    3470:	jmp    310b <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3475:	nopl   (%rax)
    3478:	lea    0x10(%rsp),%rax
    347d:	mov    %esi,%edx
    347f:	mov    %rbx,%rdi
    3482:	mov    %rax,%rsi
    3485:	call   19590 <json_token tarnel::lex_number<tarnel::CallbackReader>(json_parser*, tarnel::CallbackRe
    348a:	cmp    $0x7,%eax
    348d:	je     391d <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3493:	cmp    $0x1,%eax
    3496:	je     310b <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    349c:	mov    %rbp,%rsi
    349f:	mov    %rbx,%rdi
    34a2:	call   2620 <tarnel::record_message(json_parser*, char const*)>
    34a7:	jmp    310b <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    34ac:	mov    %eax,%esi
    34ae:	lea    0x18e38(%rip),%rdx        # 1c2ed <tarnel::messages::unterminated_string+0x1d>
    34b5:	mov    %rbx,%rdi
    34b8:	call   2680 <tarnel::record_unexpected(json_parser*, int, char const*)>
    34bd:	jmp    310b <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    34c2:	lea    0x187a7(%rip),%rsi        # 1bc70 <tarnel::messages::expected_colon>
    34c9:	mov    %rbx,%rdi
    34cc:	call   2620 <tarnel::record_message(json_parser*, char const*)>
    34d1:	jmp    310b <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    34d6:	mov    0x20(%rsp),%r12
    34db:	mov    0x28(%rsp),%rbp
    34e0:	mov    %r12,%rdi
    34e3:	call   *%rbp
    34e5:	movzbl %al,%esi
    34e8:	cmp    $0x20,%al
    34ea:	je     3853 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    34f0:	cmp    $0xffffffff,%eax
    34f3:	je     3932 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    34f9:	addq   $0x1,0x58(%rbx)
    34fe:	cmp    $0xa,%esi
    3501:	je     384a <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3507:	and    $0xfb,%eax
    350c:	cmp    $0x9,%eax
    350f:	je     34e0 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3511:	mov    0x10(%rbx),%r12
    3515:	lea    0x18704(%rip),%rbp        # 1bc20 <tarnel::messages::expected_name>
    351c:	jmp    3288 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3521:	mov    $0x3,%esi
    3526:	mov    %rbx,%rdi
    3529:	call   2ee0 <tarnel::(anonymous namespace)::push_frame(json_parser*, json_token)>
    352e:	jmp    3110 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3533:	mov    $0x5,%esi
    3538:	mov    %rbx,%rdi
    353b:	call   2ee0 <tarnel::(anonymous namespace)::push_frame(json_parser*, json_token)>
    3540:	jmp    3110 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3545:	mov    $0x61,%ebp
    354a:	lea    0x16b7e(%rip),%r12        # 1a0cf <tarnel::messages::read_error+0xf>
    3551:	mov    0x20(%rsp),%rdi
    3556:	call   *0x28(%rsp)
    355a:	mov    %eax,%edx
    355c:	cmp    $0xffffffff,%eax
    355f:	je     356e <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3561:	mov    0x18(%rsp),%rax
    3566:	movzbl %dl,%edx
    3569:	addq   $0x1,0x10(%rax)
    356e:	movsbl %bpl,%eax
    3572:	cmp    %edx,%eax
    3574:	je     388a <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    357a:	mov    0x18647(%rip),%rax        # 1bbc8 <tarnel::messages::expected_letter>
    3581:	lea    0x3(%rsp),%rsi
    3586:	mov    %rbx,%rdi
    3589:	mov    %rax,0x3(%rsp)
    358e:	mov    0x18638(%rip),%rax        # 1bbcd <tarnel::messages::expected_letter+0x5>
    3595:	mov    %rax,0x8(%rsp)
    359a:	mov    %bpl,0xd(%rsp)
    359f:	call   2640 <tarnel::record_instead_of(json_parser*, char const*, int)>
    35a4:	jmp    310b <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    35a9:	mov    $0x72,%ebp
    35ae:	lea    0x16b16(%rip),%r12        # 1a0cb <tarnel::messages::read_error+0xb>
    35b5:	mov    0x20(%rsp),%rdi
    35ba:	call   *0x28(%rsp)
    35be:	mov    %eax,%edx
    35c0:	cmp    $0xffffffff,%eax
    35c3:	je     35d2 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    35c5:	mov    0x18(%rsp),%rax
    35ca:	movzbl %dl,%edx
    35cd:	addq   $0x1,0x10(%rax)
    35d2:	movsbl %bpl,%eax
    35d6:	cmp    %edx,%eax
    35d8:	jne    357a <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    35da:	movzbl 0x1(%r12),%ebp
    35e0:	add    $0x1,%r12
    35e4:	test   %bpl,%bpl
    35e7:	jne    35b5 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    35e9:	mov    $0x9,%eax
    35ee:	jmp    3110 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    35f3:	mov    $0x75,%ebp
    35f8:	lea    0x16ad5(%rip),%r12        # 1a0d4 <tarnel::messages::read_error+0x14>
    35ff:	mov    0x20(%rsp),%rdi
    3604:	call   *0x28(%rsp)
    3608:	mov    %eax,%edx
    360a:	cmp    $0xffffffff,%eax
    360d:	je     361c <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    360f:	mov    0x18(%rsp),%rax
    3614:	movzbl %dl,%edx
    3617:	addq   $0x1,0x10(%rax)
    361c:	movsbl %bpl,%eax
    3620:	cmp    %edx,%eax
    3622:	jne    357a <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3628:	movzbl 0x1(%r12),%ebp
    362e:	add    $0x1,%r12
    3632:	test   %bpl,%bpl
    3635:	jne    35ff <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3637:	mov    $0xb,%eax
    363c:	jmp    3110 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3641:	nopl   0x0(%rax)
    3648:	mov    $0x5,%esi
    364d:	mov    %rbx,%rdi
    3650:	call   2ee0 <tarnel::(anonymous namespace)::push_frame(json_parser*, json_token)>
    3655:	jmp    348a <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    365a:	mov    $0x3,%esi
    365f:	mov    %rbx,%rdi
    3662:	call   2ee0 <tarnel::(anonymous namespace)::push_frame(json_parser*, json_token)>
    3667:	jmp    348a <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    366c:	mov    $0x72,%r12d
    3672:	lea    0x16a52(%rip),%r13        # 1a0cb <tarnel::messages::read_error+0xb>
    3679:	mov    0x20(%rsp),%rdi
    367e:	call   *0x28(%rsp)
    3682:	mov    %eax,%edx
    3684:	cmp    $0xffffffff,%eax
    3687:	je     3696 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3689:	mov    0x18(%rsp),%rax
    368e:	movzbl %dl,%edx
    3691:	addq   $0x1,0x10(%rax)
    3696:	movsbl %r12b,%eax
    369a:	cmp    %edx,%eax
    369c:	je     393c <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    36a2:	mov    0x1851f(%rip),%rax        # 1bbc8 <tarnel::messages::expected_letter>
    36a9:	lea    0x3(%rsp),%rsi
    36ae:	mov    %rbx,%rdi
    36b1:	mov    %rax,0x3(%rsp)
    36b6:	mov    0x18510(%rip),%rax        # 1bbcd <tarnel::messages::expected_letter+0x5>
    36bd:	mov    %rax,0x8(%rsp)
    36c2:	mov    %r12b,0xd(%rsp)
    36c7:	call   2640 <tarnel::record_instead_of(json_parser*, char const*, int)>
    36cc:	jmp    310b <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    36d1:	mov    $0x75,%r12d
    36d7:	lea    0x169f6(%rip),%r13        # 1a0d4 <tarnel::messages::read_error+0x14>
    36de:	mov    0x20(%rsp),%rdi
    36e3:	call   *0x28(%rsp)
    36e7:	mov    %eax,%edx
    36e9:	cmp    $0xffffffff,%eax
    36ec:	je     36fb <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    36ee:	mov    0x18(%rsp),%rax
    36f3:	movzbl %dl,%edx
    36f6:	addq   $0x1,0x10(%rax)
    36fb:	movsbl %r12b,%eax
    36ff:	cmp    %edx,%eax
    3701:	jne    36a2 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3703:	movzbl 0x1(%r13),%r12d
    3708:	add    $0x1,%r13
    370c:	test   %r12b,%r12b
    370f:	jne    36de <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3711:	jmp    349c <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3716:	cs nopw 0x0(%rax,%rax,1)
    3720:	mov    $0x61,%r12d
    3726:	lea    0x169a2(%rip),%r13        # 1a0cf <tarnel::messages::read_error+0xf>
    372d:	mov    0x20(%rsp),%rdi
    3732:	call   *0x28(%rsp)
    3736:	mov    %eax,%edx
    3738:	cmp    $0xffffffff,%eax
    373b:	je     374a <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    373d:	mov    0x18(%rsp),%rax
    3742:	movzbl %dl,%edx
    3745:	addq   $0x1,0x10(%rax)
    374a:	movsbl %r12b,%eax
    374e:	cmp    %edx,%eax
    3750:	jne    36a2 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3756:	movzbl 0x1(%r13),%r12d
    375b:	add    $0x1,%r13
    375f:	test   %r12b,%r12b
    3762:	jne    372d <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3764:	jmp    349c <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3769:	nopl   0x0(%rax)
    3770:	lea    0x10(%rsp),%rsi
    3775:	mov    $0x9,%ecx
    377a:	lea    0x1694a(%rip),%rdx        # 1a0cb <tarnel::messages::read_error+0xb>
    3781:	mov    %rbx,%rdi
    3784:	call   2d70 <json_token tarnel::(anonymous namespace)::match_literal<tarnel::CallbackReader>(json_pa
    3789:	jmp    3110 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    378e:	lea    0x10(%rsp),%rsi
    3793:	mov    $0xb,%ecx
    3798:	lea    0x16935(%rip),%rdx        # 1a0d4 <tarnel::messages::read_error+0x14>
    379f:	mov    %rbx,%rdi
    37a2:	call   2d70 <json_token tarnel::(anonymous namespace)::match_literal<tarnel::CallbackReader>(json_pa
    37a7:	jmp    3110 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    37ac:	lea    0x10(%rsp),%rsi
    37b1:	mov    $0xa,%ecx
    37b6:	lea    0x16912(%rip),%rdx        # 1a0cf <tarnel::messages::read_error+0xf>
    37bd:	mov    %rbx,%rdi
    37c0:	call   2d70 <json_token tarnel::(anonymous namespace)::match_literal<tarnel::CallbackReader>(json_pa
    37c5:	jmp    3110 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    37ca:	nopw   0x0(%rax,%rax,1)
    37d0:	addq   $0x1,(%rbx)
    37d4:	jmp    3370 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    37d9:	nopl   0x0(%rax)
    37e0:	addq   $0x1,0x58(%rbx)
    37e5:	jmp    3370 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    37ea:	cmp    $0x22,%esi
    37ed:	je     332f <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    37f3:	jle    340e <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    37f9:	cmp    $0x2d,%esi
    37fc:	je     380a <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    37fe:	lea    -0x30(%rsi),%eax
    3801:	cmp    $0x9,%eax
    3804:	ja     33f0 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    380a:	lea    0x10(%rsp),%rax
    380f:	mov    %esi,%edx
    3811:	mov    %rbx,%rdi
    3814:	mov    %rax,%rsi
    3817:	call   19590 <json_token tarnel::lex_number<tarnel::CallbackReader>(json_parser*, tarnel::CallbackRe
    381c:	jmp    3110 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3821:	sub    $0x1,%r12
    3825:	mov    $0x4,%eax
    382a:	mov    %r12,0x10(%rbx)
    382e:	jmp    3110 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3833:	cmp    $0x5d,%eax
    3836:	jne    387a <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3838:	sub    $0x1,%r12
    383c:	mov    $0x6,%eax
    3841:	mov    %r12,0x10(%rbx)
    3845:	jmp    3110 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    384a:	addq   $0x1,(%rbx)
    384e:	jmp    34e0 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3853:	addq   $0x1,0x58(%rbx)
    3858:	jmp    34e0 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    385d:	cmp    $0x22,%edx
    3860:	je     332f <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3866:	jle    33f8 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    386c:	cmp    $0x2d,%edx
    386f:	jne    3308 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3875:	jmp    3314 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    387a:	mov    0x8(%rdx),%rcx
    387e:	test   %rcx,%rcx
    3881:	jne    38c2 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3883:	mov    %eax,%esi
    3885:	jmp    32c6 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    388a:	movzbl 0x1(%r12),%ebp
    3890:	add    $0x1,%r12
    3894:	test   %bpl,%bpl
    3897:	jne    3551 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    389d:	mov    $0xa,%eax
    38a2:	jmp    3110 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    38a7:	nopw   0x0(%rax,%rax,1)
    38b0:	lea    0x10(%rsp),%rsi
    38b5:	mov    %rbx,%rdi
    38b8:	call   15bc0 <json_token tarnel::lex_string<tarnel::CallbackReader>(json_parser*, tarnel::CallbackRe
    38bd:	jmp    348a <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    38c2:	cmp    $0x2c,%eax
    38c5:	jne    34ac <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    38cb:	add    $0x1,%rcx
    38cf:	mov    0x20(%rsp),%r12
    38d4:	mov    0x28(%rsp),%rbp
    38d9:	mov    %rcx,0x8(%rdx)
    38dd:	nopl   (%rax)
    38e0:	mov    %r12,%rdi
    38e3:	call   *%rbp
    38e5:	movzbl %al,%esi
    38e8:	cmp    $0x20,%al
    38ea:	je     3916 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    38ec:	cmp    $0xffffffff,%eax
    38ef:	je     3932 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    38f1:	addq   $0x1,0x58(%rbx)
    38f6:	cmp    $0xa,%esi
    38f9:	je     3910 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    38fb:	and    $0xfb,%eax
    3900:	cmp    $0x9,%eax
    3903:	je     38e0 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3905:	jmp    32ce <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    390a:	nopw   0x0(%rax,%rax,1)
    3910:	addq   $0x1,(%rbx)
    3914:	jmp    38e0 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3916:	addq   $0x1,0x58(%rbx)
    391b:	jmp    38e0 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    391d:	mov    %r12,%rdx
    3920:	shl    $0x4,%rdx
    3924:	add    0x8(%rbx),%rdx
    3928:	addq   $0x1,0x8(%rdx)
    392d:	jmp    3110 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3932:	addq   $0x1,0x40(%rbx)
    3937:	jmp    3413 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    393c:	movzbl 0x1(%r13),%r12d
    3941:	add    $0x1,%r13
    3945:	test   %r12b,%r12b
    3948:	jne    3679 <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    394e:	jmp    349c <json_token tarnel::(anonymous namespace)::read_token_from<tarnel::CallbackReader>(json_
    3953:	data16 cs nopw 0x0(%rax,%rax,1)
    395e:	xchg   %ax,%ax

